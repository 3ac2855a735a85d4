// Everything of the test support library (libQLTestSupport, namespace
// qltest) in one include.
#ifndef QLTESTS_QLTESTSUPPORT_H
#define QLTESTS_QLTESTSUPPORT_H

#include "Capabilities.h"
#include "ChildProcess.h"
#include "CommandResult.h"
#include "Commands.h"
#include "Files.h"
#include "LogCapture.h"
#include "LogSwitches.h"
#include "ParkedThreads.h"
#include "ProcTasks.h"
#include "TempDir.h"
#include "TempFile.h"
#include "Text.h"
#include "XServer.h"

#endif
