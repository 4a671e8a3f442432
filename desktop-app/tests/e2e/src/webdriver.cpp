#include <curl/curl.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include <quorvanta/base/crypto.hpp>
#include <quorvanta/core/service_config.hpp>
#include <quorvanta/test_support/time_factor.hpp>
#include <quorvanta/test_support/webdriver.hpp>

namespace quorvanta::test_support {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// WebDriver's element reference key.
constexpr const char* k_element_key = "element-6066-11e4-a52e-4f735466cecf";

size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// One HTTP exchange with the driver: status and body, or a transport error.
base::Result<std::pair<long, std::string>, std::string> http_exchange(
    const std::string& method, const std::string& url, const std::string* body,
    std::chrono::milliseconds timeout) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return base::Unexpected(std::string("curl_easy_init failed"));
    }
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    if (body != nullptr) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
    }
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code != CURLE_OK) {
        return base::Unexpected(std::string(curl_easy_strerror(code)));
    }
    return std::pair{status, std::move(answer)};
}

}  // namespace

base::Result<std::unique_ptr<WebDriverSession>, std::string> WebDriverSession::start(
    const ProgramOptions& options) {
    std::unique_ptr<WebDriverSession> session(new WebDriverSession());
    session->m_binary = options.binary;
    const std::uint16_t port = free_loopback_port();
    if (port == 0) {
        return base::Unexpected(std::string("no free port for the driver"));
    }
    session->m_base = "http://127.0.0.1:" + std::to_string(port);
    auto driver = ChildProcess::start(
        {"WebKitWebDriver", "--host=127.0.0.1", "--port=" + std::to_string(port)},
        options.environment, options.log);
    if (!driver) {
        return base::Unexpected(driver.error());
    }
    session->m_driver.emplace(std::move(*driver));
    const bool ready = wait_until(
        [&] {
            auto status = http_exchange("GET", session->m_base + "/status", nullptr, 2s);
            return status && status->first == 200;
        },
        20s);
    if (!ready) {
        return base::Unexpected(std::string("the driver did not answer on ") + session->m_base);
    }

    json args = json::array({"--automation"});
    for (const auto& argument : options.arguments) {
        args.push_back(argument);
    }
    const json capabilities = {{"capabilities",
                                {{"alwaysMatch",
                                  {{"webkitgtk:browserOptions",
                                    {{"binary", options.binary.string()}, {"args", args}}}}}}}};
    auto created = session->request("POST", "/session", capabilities);
    if (!created) {
        return base::Unexpected("no session: " + created.error());
    }
    if (!created->contains("sessionId") || !(*created)["sessionId"].is_string()) {
        return base::Unexpected("no session id in " + created->dump());
    }
    session->m_session = (*created)["sessionId"].get<std::string>();
    wait_until(
        [&] {
            const auto found = child_processes(session->m_driver->pid(), session->m_binary);
            if (!found.empty()) {
                session->m_program_pid = found.front();
            }
            return !found.empty();
        },
        5s);
    return session;
}

WebDriverSession::~WebDriverSession() {
    if (!m_session.empty()) {
        (void)request("DELETE", "/session/" + m_session, nullptr);
    }
    if (m_program_pid) {
        wait_until([&] { return !process_alive(*m_program_pid); }, 5s);
        stop_foreign_process(*m_program_pid);
        // The bus lets the program's application name go a moment after the program has
        // ended; a program started before then finds the name taken, asks the owner that
        // is gone to take over, and ends.
        wait_until([] { return !bus_name_has_owner(std::string(core::k_app_identifier)); });
    }
    if (m_driver) {
        m_driver->stop();
    }
}

base::Result<json, std::string> WebDriverSession::request(const std::string& method,
                                                          const std::string& path,
                                                          const json& body) {
    const std::string text = body.is_null() ? std::string() : body.dump();
    auto answer =
        http_exchange(method, m_base + path, method == "GET" ? nullptr : &text, scaled(60s));
    if (!answer) {
        return base::Unexpected(answer.error());
    }
    json parsed = json::parse(answer->second, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("value")) {
        return base::Unexpected("HTTP " + std::to_string(answer->first) + ": " + answer->second);
    }
    json value = parsed["value"];
    if (answer->first != 200) {
        std::string message = "HTTP " + std::to_string(answer->first);
        if (value.is_object() && value.contains("message") && value["message"].is_string()) {
            message += ": " + value["message"].get<std::string>();
        }
        return base::Unexpected(message);
    }
    return value;
}

base::Result<json, std::string> WebDriverSession::command(const std::string& method,
                                                          const std::string& path,
                                                          const json& body) {
    json sent = body;
    if (sent.is_null() && method == "POST") {
        sent = json::object();
    }
    return request(method, "/session/" + m_session + path, sent);
}

base::Result<json, std::string> WebDriverSession::execute(const std::string& script,
                                                          const json& args) {
    return command("POST", "/execute/sync", {{"script", script}, {"args", args}});
}

base::Result<void, std::string> WebDriverSession::wait_for(const std::string& script,
                                                           std::chrono::milliseconds timeout) {
    std::string last = "timed out";
    const bool done = wait_until(
        [&] {
            auto value = execute(script);
            if (!value) {
                last = value.error();
                return false;
            }
            return value->is_boolean() && value->get<bool>();
        },
        timeout, 100ms);
    if (!done) {
        return base::Unexpected("waiting for `" + script + "`: " + last);
    }
    return {};
}

base::Result<json, std::string> WebDriverSession::find(const std::string& css) {
    auto found = command("POST", "/element", {{"using", "css selector"}, {"value", css}});
    if (!found) {
        return base::Unexpected(css + ": " + found.error());
    }
    return found;
}

base::Result<void, std::string> WebDriverSession::click(const std::string& css) {
    auto element = find(css);
    if (!element) {
        return base::Unexpected(element.error());
    }
    if (!element->contains(k_element_key)) {
        return base::Unexpected(css + ": no element reference in " + element->dump());
    }
    const std::string id = (*element)[k_element_key].get<std::string>();
    auto clicked = command("POST", "/element/" + id + "/click");
    if (!clicked) {
        return base::Unexpected(css + ": " + clicked.error());
    }
    return {};
}

base::Result<std::string, std::string> WebDriverSession::current_url() {
    auto value = command("GET", "/url");
    if (!value) {
        return base::Unexpected(value.error());
    }
    return value->is_string() ? value->get<std::string>() : value->dump();
}

base::Result<std::string, std::string> WebDriverSession::title() {
    auto value = command("GET", "/title");
    if (!value) {
        return base::Unexpected(value.error());
    }
    return value->is_string() ? value->get<std::string>() : value->dump();
}

base::Result<std::vector<std::string>, std::string> WebDriverSession::window_handles() {
    auto value = command("GET", "/window/handles");
    if (!value) {
        return base::Unexpected(value.error());
    }
    std::vector<std::string> handles;
    for (const auto& handle : *value) {
        if (handle.is_string()) {
            handles.push_back(handle.get<std::string>());
        }
    }
    return handles;
}

base::Result<void, std::string> WebDriverSession::switch_to_window(const std::string& handle) {
    auto value = command("POST", "/window", {{"handle", handle}});
    if (!value) {
        return base::Unexpected(value.error());
    }
    return {};
}

base::Result<void, std::string> WebDriverSession::save_screenshot(const fs::path& path) {
    auto value = command("GET", "/screenshot");
    if (!value) {
        return base::Unexpected(value.error());
    }
    if (!value->is_string()) {
        return base::Unexpected("no screenshot in " + value->dump());
    }
    auto png = base::base64_decode(value->get<std::string>());
    if (!png) {
        return base::Unexpected(std::string("the screenshot is not base64"));
    }
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    if (!file) {
        return base::Unexpected("cannot write " + path.string());
    }
    return {};
}

}  // namespace quorvanta::test_support
