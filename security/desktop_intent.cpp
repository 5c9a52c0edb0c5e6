#include "security/desktop_intent.h"

#include <algorithm>
#include <array>

#include "security/patterns.h"
#include "security/rejected.h"
#include "security/url.h"

namespace keystead {

namespace {

constexpr std::int64_t kMaxIntentLife = 45;
constexpr std::int64_t kMaxIssuedAhead = 5;
constexpr std::size_t kMaxFreeValue = 8192;
constexpr std::size_t kMaxBrowserURL = 2048;

enum class ValueForm { FreeText, AudioKey, Application, Empty, BrowserURL };

struct DesktopAction
{
    std::string_view name;
    ValueForm form;
    std::string_view category;
};

constexpr std::array kActions = {
    DesktopAction{"file.read", ValueForm::FreeText, "files_read"},
    DesktopAction{"file.stat", ValueForm::FreeText, "files_read"},
    DesktopAction{"file.list", ValueForm::FreeText, "files_read"},
    DesktopAction{"file.hash", ValueForm::FreeText, "files_read"},
    DesktopAction{"file.search", ValueForm::FreeText, "files_read"},
    DesktopAction{"file.resources", ValueForm::FreeText, "files_read"},
    DesktopAction{"file.move", ValueForm::FreeText, "files_write"},
    DesktopAction{"file.copy", ValueForm::FreeText, "files_write"},
    DesktopAction{"file.mkdir", ValueForm::FreeText, "files_write"},
    DesktopAction{"file.trash", ValueForm::FreeText, "files_write"},
    DesktopAction{"file.write", ValueForm::FreeText, "files_write"},
    DesktopAction{"file.restore", ValueForm::FreeText, "files_write"},
    DesktopAction{"audio.key", ValueForm::AudioKey, "audio"},
    DesktopAction{"app.launch", ValueForm::Application, "apps"},
    DesktopAction{"voice.play", ValueForm::FreeText, "voice_messages"},
    DesktopAction{"screen.lock", ValueForm::Empty, "lock"},
    DesktopAction{"browser.open", ValueForm::BrowserURL, "browser"},
    DesktopAction{"power.offer", ValueForm::FreeText, "wake"},
    DesktopAction{"power.probe", ValueForm::FreeText, "wake"},
    DesktopAction{"power.routes", ValueForm::FreeText, "wake"},
    DesktopAction{"power.signal", ValueForm::FreeText, "wake"},
    DesktopAction{"power.inspect", ValueForm::FreeText, "wake"},
    DesktopAction{"power.prepare", ValueForm::FreeText, "wake"},
    DesktopAction{"power.reserve", ValueForm::FreeText, "wake"},
    DesktopAction{"power.shutdown", ValueForm::FreeText, "wake"},
    DesktopAction{"power.configure", ValueForm::FreeText, "wake"},
};

// The action of that name, or null: never an end iterator a caller could read past.
const DesktopAction *actionNamed(std::string_view name)
{
    const auto found = std::find_if(kActions.begin(), kActions.end(),
                                    [&](const DesktopAction &each) { return each.name == name; });
    return found == kActions.end() ? nullptr : &*found;
}

constexpr std::array<std::string_view, 6> kAudioKeys = {"mute",      "next",        "previous",
                                                        "volume_up", "volume_down", "play_pause"};
constexpr std::array<std::string_view, 5> kApplications = {"paint", "notepad", "explorer", "solitaire",
                                                           "calculator"};

template <std::size_t N>
bool oneOf(const std::array<std::string_view, N> &choices, std::string_view value)
{
    return std::find(choices.begin(), choices.end(), value) != choices.end();
}

bool browserURLOK(std::string_view value)
{
    const std::optional<URL> url = ParseURL(value);
    return url && IsHttpsURL(*url) && value.size() <= kMaxBrowserURL
        && value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool valueOK(ValueForm form, std::string_view value)
{
    switch (form) {
    case ValueForm::FreeText: return value.size() <= kMaxFreeValue;
    case ValueForm::AudioKey: return oneOf(kAudioKeys, value);
    case ValueForm::Application: return oneOf(kApplications, value);
    case ValueForm::Empty: return value.empty();
    case ValueForm::BrowserURL: return browserURLOK(value);
    }
    return false;
}

} // namespace

std::string_view DesktopCategory(const DesktopIntent &intent)
{
    const DesktopAction *action = actionNamed(intent.action);
    if (action == nullptr || !valueOK(action->form, intent.value))
        return {};
    return action->category;
}

void DesktopIntent::Validate(std::int64_t now) const
{
    const bool valid = version == 1 && kind == "desktop-command" && pattern::id(network) && pattern::id(sender)
        && pattern::id(target) && pattern::id(id) && issued >= 1 && issued < expires
        && expires - issued <= kMaxIntentLife && issued - kMaxIssuedAhead <= now && expires >= now
        && !DesktopCategory(*this).empty();
    RejectUnless(valid, "desktop_request_denied");
}

DesktopIntent OpenDesktop(const Signed &signed_, std::string_view senderKey, std::int64_t now)
{
    DesktopIntent intent;
    openSigned(signed_, senderKey, intent);
    intent.Validate(now);
    return intent;
}

} // namespace keystead
