#pragma once

namespace app {

// What the process sets on the application object before any window exists.
void SetUpApplication();

} // namespace app
