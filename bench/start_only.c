/* What starting and ending a C program costs on this machine, and nothing else: the floor under
 * the references' start to set. */
int main(void) { return 0; }
