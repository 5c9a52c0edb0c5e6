#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <expat.h>

#include "security/wake/power_response.h"
#include "security/wake/wake_failure.h"

namespace {

constexpr std::string_view kMessageId = "0123456789abcdef0123456789abcdef";
// Spelled out here rather than taken from the reader, so a wrong constant there shows.
constexpr std::string_view kRelatesTo = "http://schemas.xmlsoap.org/ws/2004/08/addressing\x01RelatesTo";

// A second, plain reading of the reply: the own text of every RelatesTo, the text of its
// child elements left out. Reading fails if the reply is not well-formed XML.
class RelatesToTexts
{
public:
    bool read(std::string_view body)
    {
        if (body.size() > INT_MAX)
            return false;
        const std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS("UTF-8", '\x01'),
                                                                                   &XML_ParserFree);
        if (!parser)
            return false;
        XML_SetUserData(parser.get(), this);
        XML_SetElementHandler(parser.get(), &RelatesToTexts::onStart, &RelatesToTexts::onEnd);
        XML_SetCharacterDataHandler(parser.get(), &RelatesToTexts::onText);
        return XML_Parse(parser.get(), body.data(), static_cast<int>(body.size()), XML_TRUE) == XML_STATUS_OK;
    }

    bool anyEquals(std::string_view wanted) const
    {
        for (const std::string &text : m_texts)
            if (text == wanted)
                return true;
        return false;
    }

private:
    static void XMLCALL onStart(void *self, const XML_Char *name, const XML_Char **)
    {
        auto &texts = *static_cast<RelatesToTexts *>(self);
        if (name == kRelatesTo) {
            texts.m_open.push_back(static_cast<int>(texts.m_texts.size()));
            texts.m_texts.emplace_back();
        } else {
            texts.m_open.push_back(-1);
        }
    }
    static void XMLCALL onEnd(void *self, const XML_Char *) { static_cast<RelatesToTexts *>(self)->m_open.pop_back(); }
    static void XMLCALL onText(void *self, const XML_Char *text, int length)
    {
        auto &texts = *static_cast<RelatesToTexts *>(self);
        if (!texts.m_open.empty() && texts.m_open.back() >= 0)
            texts.m_texts[static_cast<std::size_t>(texts.m_open.back())].append(text, static_cast<std::size_t>(length));
    }

    std::vector<int> m_open; // per open element: its index in m_texts if a RelatesTo, else -1
    std::vector<std::string> m_texts;
};

} // namespace

// Any reply either fails with the module's error or is well-formed XML holding a RelatesTo
// whose own text is "uuid:" and the message id.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char *>(data), size);
    try {
        keystead::validatePowerResponse(body, kMessageId);
    } catch (const keystead::WakeFailure &) {
        return 0;
    }
    RelatesToTexts texts;
    if (!texts.read(body) || !texts.anyEquals("uuid:" + std::string(kMessageId)))
        std::abort();
    return 0;
}
