// The platform layer's start-up: registers its classes in the runtime under the platform's
// names ("NSApplication", "NSWorkspace" …), initialising the runtime first. Called by main() (and
// by test environments) before the kit's modules; later calls do nothing.
#pragma once

namespace platform {

void init_platform();

}  // namespace platform
