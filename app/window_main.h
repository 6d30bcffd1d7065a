#pragma once

struct ParsedCommand;

// The program with its window: runs until the window closes and returns the exit code. command
// is what the command line asked for (Kind::None for nothing), run once the window exists.
// Exported from the window module for app/main.cpp.
extern "C" __attribute__((visibility("default"))) int KavixWindowMain(int argc, char **argv,
                                                                      const ParsedCommand *command);

struct SaveAudioCommand;

// `kavix --save-audio`: saves and returns the exit code, with no window and no display.
extern "C" __attribute__((visibility("default"))) int
KavixSaveAudioMain(int argc, char **argv, const SaveAudioCommand *command);

// The names of those functions and of the module that holds them.
#define KAVIX_WINDOW_MAIN "KavixWindowMain"
#define KAVIX_SAVE_AUDIO_MAIN "KavixSaveAudioMain"
#define KAVIX_WINDOW_MODULE "libkavix_window.so"
