// Stand-in for the error message box.
//
// A program that has not set its name reports errors in a box with a title;
// a console platform has no such box, so the text goes to standard error,
// one line, after the title: "<title>: <text>".
#pragma once

void ShowErrorBox(const char* title, const char* text);
