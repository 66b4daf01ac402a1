// Start-up's steps, one table of (phase, label, start function) in the order they run. A step's
// start function answers 1 done, 0 failed (it has said why), or NOT_BUILT when its subsystem is
// left out of this build (its stub has said so). Building a subsystem replaces its stub and
// changes nothing here.
#pragma once
#include <cstddef>

enum AppStartPhase {
  APP_PHASE_HARDWARE,    // app_initialize_hardware
  APP_PHASE_DSP,         // app_initialize_dsp's caller
  APP_PHASE_SERVICES,    // management services, IPv6, the lamp check, SNMP communities
  APP_PHASE_COMPLETION,  // first network completion
  APP_PHASE_ROOT,        // the task ROOT
};

struct AppStartStep {
  AppStartPhase phase;
  const char* label;
  int (*start)();
  const char* failure;  // printed when the step fails and start-up must stop there; null: go on
};

extern const AppStartStep app_start_steps[];
extern const size_t app_start_step_count;

// Runs the steps of a phase in order. Answers 0 when a step whose failure stops start-up failed
// (after printing its failure line), else 1.
int app_run_start_steps(AppStartPhase phase);
