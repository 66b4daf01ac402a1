// Console configuration commands "show" and "set" of the debug shell; argv[0] is the command word.
#pragma once

int show_cmd_proc(int argc, char** argv);
int set_cmd_proc(int argc, char** argv);
