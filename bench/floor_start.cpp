// The floor of a whole process in row 1c: a process that starts with the libraries
// readerctl loads and ends at once.
int main() { return 0; }
