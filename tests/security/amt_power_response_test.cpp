/*
 * Builds SOAP replies to a power request as text and checks which of them validatePowerResponse
 * accepts for the message id kId. The string helpers nest: output goes into body, and header and
 * body go into reply. Their defaults together form a reply that must be accepted, so a case
 * replaces just the piece it is about. A reply that must be refused has to fail with
 * amt_request_not_confirmed, while an accepted one must raise no failure.
 */
#include <gtest/gtest.h>

#include "security/wake/power_response.h"
#include "tests/security/wake_failure_of.h"

namespace keystead {
namespace {

const std::string kId = "0123456789abcdef0123456789abcdef";

// Binds the three prefixes once for the whole reply, so a fragment that writes b instead of g
// keeps its local name but lands in another namespace. The element stays open until kClose is
// appended.
const std::string kOpen = "<a:Envelope xmlns:a=\"http://www.w3.org/2003/05/soap-envelope\" "
                          "xmlns:b=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
                          "xmlns:g=\"http://schemas.dmtf.org/wbem/wscim/1/cim-schema/2/CIM_PowerManagementService\">";
const std::string kClose = "</a:Envelope>";

// An empty argument yields a header without RelatesTo, and an argument with two elements yields a
// duplicate; To and MessageID stay in place either way.
std::string header(const std::string &inside = "<b:RelatesTo>uuid:" + kId + "</b:RelatesTo>")
{
    return "<a:Header><b:To>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</b:To>" + inside +
           "<b:MessageID>uuid:00000000-8086-8086-8086-000000000001</b:MessageID></a:Header>";
}

std::string output(const std::string &inside = "<g:ReturnValue>0</g:ReturnValue>")
{
    return "<g:RequestPowerStateChange_OUTPUT>" + inside + "</g:RequestPowerStateChange_OUTPUT>";
}

std::string body(const std::string &inside = output())
{
    return "<a:Body>" + inside + "</a:Body>";
}

// Passing an empty string for rest leaves an envelope that has no Body of its own.
std::string reply(const std::string &head = header(), const std::string &rest = body())
{
    return kOpen + head + rest + kClose;
}

// Elements nested under the Header so that the deepest sits at the given depth.
std::string nestedTo(int depth)
{
    std::string open, close;
    // The Envelope is level 1 and the Header level 2, so the first added element is level 3. A
    // depth of 16 adds 14 elements and must still pass; 17 adds 15 and must fail.
    for (int level = 3; level <= depth; ++level) {
        open += "<x>";
        close = "</x>" + close;
    }
    return header("<b:RelatesTo>uuid:" + kId + "</b:RelatesTo>" + open + close);
}

// One reply and its expected outcome; the name is printed when the check fails.
struct PowerCase
{
    const char *name;
    std::string xml;
    bool confirms;
};

TEST(AmtPowerResponse, ConfirmsOnlyOneSuccessfulReplyToThisMessage)
{
    // Text directly inside RelatesTo is joined around child elements: "uuid:012" and the rest
    // after an empty element still give the full id, while text within a child does not count.
    // White space is tolerated around ReturnValue but not before the id. The cases with another
    // root or the SOAP 1.1 namespace reuse the tail of kOpen, so the other namespace bindings stay
    // intact. The unclosed case drops the last three characters, leaving "</a:Envelo".
    const PowerCase cases[] = {
        {"typical firmware reply", reply(), true},
        {"declaration, comments, instructions and white space",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- reply -->" + kOpen + "\n  " + header() + "<?pi x?>\n" +
             body(output("\n<g:ReturnValue> 0\n</g:ReturnValue>\n")) + kClose + "\n",
         true},
        {"default namespaces instead of prefixes",
         "<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Header><RelatesTo "
         "xmlns=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\">uuid:" +
             kId +
             "</RelatesTo></Header><Body><RequestPowerStateChange_OUTPUT "
             "xmlns=\"http://schemas.dmtf.org/wbem/wscim/1/cim-schema/2/CIM_PowerManagementService\">"
             "<ReturnValue>0</ReturnValue></RequestPowerStateChange_OUTPUT></Body></Envelope>",
         true},
        {"16 levels deep", reply(nestedTo(16)), true},
        {"17 levels deep", reply(nestedTo(17)), false},
        {"another message id", reply(header("<b:RelatesTo>uuid:" + std::string(32, 'f') + "</b:RelatesTo>")), false},
        {"RelatesTo split by an empty element",
         reply(header("<b:RelatesTo>uuid:012<o/>3456789abcdef0123456789abcdef</b:RelatesTo>")), true},
        {"RelatesTo with text in a child element left out",
         reply(header("<b:RelatesTo>uuid:<o>x</o>" + kId + "</b:RelatesTo>")), true},
        {"message id only in a child element of RelatesTo",
         reply(header("<b:RelatesTo>uuid:<o>" + kId + "</o></b:RelatesTo>")), false},
        {"message id with white space", reply(header("<b:RelatesTo> uuid:" + kId + "</b:RelatesTo>")), false},
        {"no RelatesTo", reply(header("")), false},
        {"two RelatesTo",
         reply(header("<b:RelatesTo>uuid:" + kId + "</b:RelatesTo><b:RelatesTo>uuid:" + kId + "</b:RelatesTo>")),
         false},
        {"RelatesTo in another namespace", reply(header("<g:RelatesTo>uuid:" + kId + "</g:RelatesTo>")), false},
        {"firmware refused: ReturnValue 2", reply(header(), body(output("<g:ReturnValue>2</g:ReturnValue>"))), false},
        {"two ReturnValue",
         reply(header(), body(output("<g:ReturnValue>0</g:ReturnValue><g:ReturnValue>0</g:ReturnValue>"))), false},
        {"no ReturnValue", reply(header(), body(output(""))), false},
        {"ReturnValue in another namespace", reply(header(), body(output("<b:ReturnValue>0</b:ReturnValue>"))), false},
        {"ReturnValue nested deeper", reply(header(), body(output("<g:x><g:ReturnValue>0</g:ReturnValue></g:x>"))),
         false},
        {"another element in the Body", reply(header(), body(output() + "<a:Fault/>")), false},
        {"output in another namespace",
         reply(header(), body("<b:RequestPowerStateChange_OUTPUT><g:ReturnValue>0</g:ReturnValue>"
                              "</b:RequestPowerStateChange_OUTPUT>")),
         false},
        {"no Body", reply(header(), ""), false},
        {"two Bodies", reply(header(), body() + body()), false},
        {"Body below the Header", reply(header("<b:RelatesTo>uuid:" + kId + "</b:RelatesTo>" + body()), ""), false},
        {"another root around a proper Body",
         "<a:Reply" + kOpen.substr(kOpen.find(' ')) + header() + body() + "</a:Reply>", false},
        {"SOAP 1.1 envelope",
         "<a:Envelope xmlns:a=\"http://schemas.xmlsoap.org/soap/envelope/\"" + kOpen.substr(kOpen.find(" xmlns:b")) +
             header() + body() + kClose,
         false},
        {"document type declaration", "<!DOCTYPE a:Envelope []>" + reply(), false},
        {"entity expansion", "<!DOCTYPE r [<!ENTITY x \"xxxxxxxxxx\"><!ENTITY y \"&x;&x;&x;&x;&x;\">]>" + reply(),
         false},
        {"second root", reply() + reply(), false},
        {"unclosed", reply().substr(0, reply().size() - 3), false},
        {"empty", "", false},
    };
    // An empty string from FailureOf means that nothing was thrown. Refusals share one code, so a
    // case cannot tell which rule refused it; each bad reply should therefore break a single rule.
    for (const PowerCase &c : cases)
        EXPECT_EQ(test::FailureOf([&] { validatePowerResponse(c.xml, kId); }),
                  c.confirms ? "" : "amt_request_not_confirmed")
            << c.name;
}

} // namespace
} // namespace keystead
