// A stand-in for the launcher that profiles a program from inside it: puts
// the library at the end of the program's preload list (after anything the
// list already names, such as a sanitizer's runtime) and runs the program.
//
//   ql_vesk_launch LIBRARY PROGRAM [ARGUMENT...]
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: ql_vesk_launch LIBRARY PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const char* current = getenv("LD_PRELOAD");
    std::string list = current && *current ? std::string(current) + " " + argv[1] : std::string(argv[1]);
    setenv("LD_PRELOAD", list.c_str(), 1);
    execv(argv[2], argv + 2);
    fprintf(stderr, "ql_vesk_launch: cannot run %s: %s\n", argv[2], strerror(errno));
    return 127;
}
