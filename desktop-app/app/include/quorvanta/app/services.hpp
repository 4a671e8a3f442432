#pragma once

// The platform services the program runs on, chosen by the executable (the Linux
// backend) or by a test (the in-memory backend), and registered as managed state so
// that every part of the desktop library reaches the same ones.

#include <memory>

#include <quorvanta/platform/credentials.hpp>
#include <quorvanta/platform/dialogs.hpp>
#include <quorvanta/platform/global_shortcuts.hpp>
#include <quorvanta/platform/notifications.hpp>
#include <quorvanta/platform/opener.hpp>
#include <quorvanta/platform/system_facts.hpp>

namespace quorvanta::app {

struct PlatformServices {
    std::shared_ptr<platform::CredentialStore> credentials;
    std::shared_ptr<platform::Notifications> notifications;
    std::shared_ptr<platform::GlobalShortcuts> shortcuts;
    std::shared_ptr<platform::Opener> opener;
    std::shared_ptr<platform::MessageDialogs> dialogs;
    std::shared_ptr<platform::SystemFacts> system;
};

}  // namespace quorvanta::app
