// The console command "dsp" and its acoustic tests.
#pragma once

// The "dsp" command of the debug shell: argv[0] is the command word.
int dsp_cmd_proc(int argc, char** argv);
