// The actions of the scripting tool and the connection handling they share:
// each action connects, makes its requests and disconnects; a failure prints
// its lines and ends the tool with exit status 1.
#ifndef VESKSCRIPT_QLSCRIPTACTIONS_H
#define VESKSCRIPT_QLSCRIPTACTIONS_H

#include <string>

namespace Quellora {

enum class ScriptAction { Exec, Start, Status, Stop, Unknown };

// The action word, lower-cased and trimmed in the classic locale.
ScriptAction lookupAction(const std::string& word);
// Applies --quiet and --verbose from `first` on; returns the index of the
// first argument that is not an option. Ends the tool on any other option.
int parseOptions(int first, int argc, char* const* argv);

void connectOrExit();
void disconnectIfConnected();
void startAction();
void statusAction();
// checkActive: ask first, and send the stop request only while profiling.
void stopAction(bool checkActive);
void printUsage(const std::string& program);

// Lines on standard output: errors under the ERROR print switch (with the
// call stack when its switch is on), everything else under MESSAGE.
void printError(const std::string& text);
void printMessage(const std::string& text);

}  // namespace Quellora

#endif
