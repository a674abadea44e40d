// The core library's link check has nothing to run.
int main() { return 0; }
