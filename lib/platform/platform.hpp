// The platform layer's start-up: registers its classes in the runtime under the platform's
// names ("NSApplication", "NSWorkspace" …). Called once by main() (and by test environments)
// after the runtime and before the kit's modules.
#pragma once

namespace platform {

void init_platform();

}  // namespace platform
