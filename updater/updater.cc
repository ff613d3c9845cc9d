// Entry of the updater program.
int main() { return 0; }
