/* The floor of a CGI request: a static C program that prints a fixed page.
 * The benchmark builds it with -static and divides every start-up figure by
 * its time. */
#include <unistd.h>

static const char page[] =
    "Status: 200 OK\n"
    "Content-Type: text/html\n"
    "\n"
    "<HTML><BODY><H1>Baseline</H1><P>A fixed page.</BODY></HTML>\n";

int main(void) {
  ssize_t n = write(STDOUT_FILENO, page, sizeof page - 1);
  return n == (ssize_t)(sizeof page - 1) ? 0 : 1;
}
