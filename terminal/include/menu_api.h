// The local menus: the boot menu's state and the key handlers that the main task feeds while a
// boot menu is open.
#pragma once

// Menu states from this value on belong to the easy setup.
constexpr int MENU_STATE_EASY_FIRST = 0x60;

// Clears the entry, puts the cursor at the top and stores the state; 1.
int menu_set_state(int state);
int menu_get_state();
void menu_diag_keydown(int key);    // self test
void menu_diag_keyup(int key);
void menu_config_keydown(int key);  // setup menu, states below 0x60; 255 is key 49 held
void menu_config_keyup(int key);
void menu_easy_keydown(int key);    // easy setup, states 0x60 and above
void menu_easy_keyup(int key);
void menu_eim_keydown(int key);     // Ethernet test; 255 is key 49 held
void menu_eim_keyup(int key);
