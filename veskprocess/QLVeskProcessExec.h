// What the library does around an exec of the process it started in: the
// new image is the same process (a launcher such as taskset or env that
// becomes the program), so it keeps the library, and the old image's queue
// goes first, since nothing of the old image runs after a successful exec.
#ifndef QLVESKPROCESS_QLVESKPROCESSEXEC_H
#define QLVESKPROCESS_QLVESKPROCESSEXEC_H

namespace Quellora {

// Called before an exec: true when the calling process is the one the
// library started in, whose request queue is then taken down.
bool veskProcessPrepareExec();
// Called when that exec failed: the queue and its listener come back.
void veskProcessExecFailed();

}  // namespace Quellora

#endif
