// The static QML module Kestraline.Hosts: the workflow hosts of the main window and
// the stand-ins of the views they host until those are built.
#pragma once

namespace kl::ui {

// Registers the module's static plugin; called once by whoever loads the hosts.
void register_hosts_module();

} // namespace kl::ui
