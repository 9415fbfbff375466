// The message window of a program that ends without ever showing a panel,
// for an operator who started it from the desktop and reads no standard
// output: what the program printed, and the run-time's latest line on
// standard error (a library error, a panel file that cannot be loaded).
#pragma once

#include <string>
#include <vector>

namespace quornrte {

// Shows the window and returns once the operator has closed it.  Nothing
// is shown on a platform nobody can see (offscreen, minimal) unless
// QUORN_SCREENSHOT asks for its picture, which is taken and then the
// window closed, as for a panel.
void showEndedUnseenMessage(const std::vector<std::string> &output, const std::string &lastReport);

}  // namespace quornrte
