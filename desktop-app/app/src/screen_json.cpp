/*
 * Converts the Screen variant into ordered JSON objects whose "screen" field names the
 * alternative, adding the fields that alternative carries.
 */
#include <quorvanta/app/screen.hpp>

namespace quorvanta::app {

namespace {

struct ScreenWriter {
    nlohmann::ordered_json operator()(const screen::SignIn& s) const {
        nlohmann::ordered_json out{{"screen", "sign_in"}};
        // An absent message is written as JSON null, so the key is always present.
        out["message"] = s.message ? nlohmann::ordered_json(*s.message) : nullptr;
        return out;
    }
    nlohmann::ordered_json operator()(const screen::Waiting& s) const {
        return {{"screen", "waiting"}, {"url", s.url}};
    }
    nlohmann::ordered_json operator()(const screen::SigningIn&) const {
        return {{"screen", "signing_in"}};
    }
    nlohmann::ordered_json operator()(const screen::Loading&) const {
        return {{"screen", "loading"}};
    }
    nlohmann::ordered_json operator()(const screen::Offline&) const {
        return {{"screen", "offline"}};
    }
    nlohmann::ordered_json operator()(const screen::Error& s) const {
        return {{"screen", "error"}, {"message", s.message}};
    }
};

}  // namespace

nlohmann::ordered_json screen_to_json(const Screen& screen) {
    return std::visit(ScreenWriter{}, screen);
}

// An absent screen becomes plain JSON null, not an object.
nlohmann::ordered_json screen_to_json(const std::optional<Screen>& screen) {
    return screen ? screen_to_json(*screen) : nlohmann::ordered_json(nullptr);
}

}  // namespace quorvanta::app
