#pragma once

class TForm1;

// The desktop's save of the session saves the settings and Kavix goes on. When the session ends
// or the process is asked to terminate (SIGTERM, SIGINT or SIGHUP), the settings are saved as at a
// normal close and the program quits. A save that fails is logged; the program quits all the same.
// The handlers go with the window.
void InstallSessionEndHandlers(TForm1 &form);
