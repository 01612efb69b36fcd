// velmar-console: the operator console of the resident packet driver.
int main_menu_entry();
int main() { return main_menu_entry(); }
