// Library-error reports in the operator's words: the service operation that
// failed, named as an action, and the report's description beside the
// program's own line about the same failure.
#pragma once

#include <string>
#include <string_view>

namespace quornrte {

// Remembers a report's status and description (any thread), so that the
// program's next line naming that status can be shown with its reason.
void noteLibraryError(int status, const std::string &description);

// The line as a view shows it: when it names the status of a remembered
// report as a number, the report's description comes in words and the
// number after it ("Error x: the reason (-5)"), and that report is spent.  Standard output itself always keeps the line
// as it was.
std::string withLibraryError(const std::string &line);

// The description of the latest report of `status`, or "" (not spent).
std::string libraryErrorText(int status);

// The operation a reported function stands for in the operator's words, as
// the program's QuornOperationWords gives them ("Saving resource changes"
// for VelSysCfgSaveResourceChanges); the symbol as it is when the program
// offers no words for it.
std::string operationWords(std::string_view symbol);

}  // namespace quornrte
