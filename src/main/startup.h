#pragma once
// The program entry: single instance, the window with its page, the loop.
namespace main {

// Returns only on a later start (0), when no window can be made (1) or after the web-view
// failure (0); otherwise the event loop ends the process.
int main(int argc, char **argv);

} // namespace main
