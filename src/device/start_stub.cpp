int main_menu_entry() { return 0; }
