// Placeholder for a program that has no main yet.
int main() { return 0; }
