// Placeholder until this piece is built.
#include "link/link.h"

void set_line_chars() {}
void show_line_chars() {}
