#pragma once

// Points every settings file Qt would keep for this process (its file dialogs remember their
// folder, history, sidebar and view there) at a place where no file can exist, so nothing is
// read from an earlier run or written for a later one. Safe to call more than once.
void keepNoSettingsFiles();
