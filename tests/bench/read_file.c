/* read-file FILE: opens FILE and reads it to its end in 128 KB pieces, as
   a small static C program does; run-bench sets the updater's start beside
   it, the floor for a start that reads the module file. */
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

static char buffer[131072] __attribute__((aligned(4096)));

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: read-file FILE\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        perror(argv[1]);
        return 1;
    }
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    }
    close(fd);
    return n < 0 ? 1 : 0;
}
