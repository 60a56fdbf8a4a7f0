/* The start-up floor: a C program that makes the same three writes as area and
   nothing else. bench/startup.sh builds it statically and compares. */
#include <unistd.h>

static const char kLine1[] = "The area of Triangle is: 155.78\n";
static const char kLine2[] = "The area of Rectangle is: 200.00\n";
static const char kLine3[] = "The area of Square is: 100.00\n";

int main(void) {
  (void)!write(STDOUT_FILENO, kLine1, sizeof kLine1 - 1);
  (void)!write(STDOUT_FILENO, kLine2, sizeof kLine2 - 1);
  (void)!write(STDOUT_FILENO, kLine3, sizeof kLine3 - 1);
  return 0;
}
