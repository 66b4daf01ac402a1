// What the lamp task offers other tasks, and the direct lamp calls of start-up and the self test.
#pragma once
#include "kqs.h"
#include "vxWorks.h"

// Lamp events.
enum : UINT8 {
  LED_EVENT_TIMER = 0,
  LED_EVENT_ON = 1,
  LED_EVENT_FLICKER = 2,
  LED_EVENT_OFF = 3,
  LED_EVENT_RING_TICK = 4,
  LED_EVENT_RING = 5,
};
// The same events by the names the traces use.
enum : UINT8 {
  LED_ONOFF_TIMER = LED_EVENT_TIMER,
  LED_ON_EVENT = LED_EVENT_ON,
  LED_FLICKER_EVENT = LED_EVENT_FLICKER,
  LED_OFF_EVENT = LED_EVENT_OFF,
  LED_RINGCADENCE_TIMER = LED_EVENT_RING_TICK,
  LED_RING_EVENT = LED_EVENT_RING,
};

// Files one lamp request in "LEDQ" without waiting; 1 posted, 0 refused.
int led_report_message(UINT8 event, UINT32 lamp, UINT8 value, UINT8 period);

// ---- Records ----------------------------------------------------------------------------------

// Colours: 0 dark, 1 first line lit, 2 second line lit, 3 both lit.
constexpr UINT8 LED_COLOUR_MAX = 3;
constexpr UINT32 LED_LAMP_MAX = 95;
constexpr UINT32 LED_RING_LAMP = 94;  // carried as 95 in a message; both are the ring lamp
constexpr UINT32 LED_RING_LAMP_MSG = 95;

// The record "LEDQ" carries by pointer; zeroed before it is filled.
struct LedMessage {
  UINT32 event;
  UINT32 lamp;
  UINT8 value;   // colour
  UINT8 period;  // flicker rate: 1 and 6 one second, 2 half, 3 a quarter, 4 an eighth, 5 a sixteenth
};
static_assert(sizeof(LedMessage) == 12);

constexpr int LED_MSG_RING = 40;      // `led_msg`: records of the senders, reused in turn
constexpr UINT32 LED_QUEUE_LIMIT = 40;  // a sender is refused from this fill level on
constexpr int LED_TIMER_SLOTS = 10;
constexpr int LED_RING_STEPS = 8;
constexpr int LED_CADENCE_ROWS = 17;
constexpr UINT32 LED_QUEUE_EVENTS = 0x0A;

// One flicker slot; its timer posts `msg` (event 0, the slot's lamp and colour).
struct LedTimerSlot {
  LedMessage msg;
  XTMRID timer;
  UINT16 count;  // toggles so far: odd lit, even dark
  UINT16 lamp;
  UINT8 running;
};

// The ring timer's message: `head` is what the timer posts (event 4, the ring colour).
struct RingLedTimerMsg {
  LedMessage head;
  UINT8 step;   // index of the next step
  UINT8 steps;  // number of steps; below 2 the lamp stays steady and no timer runs
  UINT16 step_ms[LED_RING_STEPS];
  UINT8 step_lit;  // bit i set: the lamp is lit during step i
  UINT8 active;    // a ring runs; a tick that arrives after the ring ended does nothing
};

struct LedMcb {
  LedTimerSlot slot[LED_TIMER_SLOTS];
  XTMRID ringled_tmrid;
  RingLedTimerMsg ringled_timer_msg;
  XTID task;
  XQID queue;
};
extern LedMcb led_mcb;

// ---- Task ------------------------------------------------------------------------------------

// Creates "LED" (priority 80) and "LEDQ" (80 messages, events 0x0A); 1 done, 0 failed.
int led_task_init();
void led_task(void* argument);
void led_event_handler();
// Handles one message as the task does (the task's loop calls it for each one).
void led_handle_message(LedMessage* msg);

// Drives a lamp at once with the phone's wiring; only the task calls it.
void led_control(UINT32 lamp, UINT8 colour);
void led_control_8630B(UINT32 lamp, UINT8 colour);
// The two wirings of sibling boards; carried, never selected.
void led_control_8650C(UINT32 lamp, UINT8 colour);
void led_control_8640A(UINT32 lamp, UINT8 colour);

void ledtimer_start(XTMRID timer, UINT32 first_ms, UINT32 reload_ticks);
void ledtimer_abort(XTMRID timer);
int led_search_empty_timer();
int led_search_running_timer(UINT32 lamp);  // LED_TIMER_SLOTS for none

// ---- Direct lamp calls (start-up and the self test, while the task does not run) -------------

// The start-up's GPIO set-up of the lamps: every lamp line a general-purpose output, dark.
void led_gpio_init();

void key_led_control(int key, int colour);
void key_led_all(int colour);
// Every key lamp and the ring lamp through the task: on in `value`, or off for 0.
void key_led_all_modify(int value);
// Console: a 16-bit write to the external lamp logic of the 8650C board.
int epld_light_led(int reg, int value);


// Forgets the task's handles and the ring index (a reboot in tests).
void led_reset_ram();
