/* The start-up floor: a C program that makes the same three writes as area and
   nothing else. bench/startup.sh builds it, linked as the program it measures
   is, with report_writes.h made from area/report.txt: one WRITE per line. */
#include <unistd.h>

#define WRITE(line) (void)!write(STDOUT_FILENO, line, sizeof line - 1)

int main(void) {
#include "report_writes.h"
  return 0;
}
