// Stand-ins until the update bodies land; that area deletes this file.
#include <quorvanta/app/updates.hpp>

namespace quorvanta::app {

void check_updates_at_start(const platform::AppHandle&) {}
void show_about_dialog(const platform::AppHandle&) {}

}  // namespace quorvanta::app
