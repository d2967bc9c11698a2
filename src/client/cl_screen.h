// The client's 2D drawing layer and its screen update: pictures, boxes and
// text in a virtual 640 x 480 screen scaled to the window, console-size
// characters in window pixels, the debug graph, and the per-frame choice of
// what makes up the screen. Characters come from a 16 x 16 sheet
// (cls.charSetShader); a colour code is '^' and any character but NUL, line
// feed, carriage return and '^' (Com_IsColorCode). Every routine does
// nothing while no renderer runs. Main thread only.
#pragma once

#include "core/field.h"
#include "core/types.h"
#include "renderer/tr_types.h"

// Console-size characters in window pixels (8 x 16 until the renderer sets
// them through CL_SetConsoleCharSize) and the big characters (16).
extern int smallCharWidth, smallCharHeight, bigCharWidth, bigCharHeight;

// ---- Virtual 640 x 480 screen ----
// Scales each value given (NULL ones are skipped): x and width by the
// window width / 640, y and height by the window height / 480.
void SCR_ScaleRectFrom640(float *x, float *y, float *width, float *height);
// The whole image stretched over the rectangle.
void SCR_DrawImage(float x, float y, float width, float height, assetHandle_t shader);
// Registers the shader by name and draws it like SCR_DrawImage.
void SCR_DrawPicByName(float x, float y, float width, float height, const char *name);
// A rectangle in a colour (four floats); the draw colour is reset after.
void SCR_FillBox(float x, float y, float width, float height, const float *colour);
// Text of size x size units with a black shadow 2 units down and right.
// Colour codes change the colour (keeping colour's alpha) unless forceColor
// is set; with noColorEscape their two characters are drawn as well.
// Characters wholly above the top are skipped but still advance.
void SCR_DrawTextEx(int x, int y, const char *text, const float *colour, int forceColor,
                    int noColorEscape, float size);
// SCR_DrawTextEx in white of the given alpha at size 16.
void SCR_DrawLargeText(int x, int y, const char *text, int noColorEscape, float alpha);
// The width in units of text drawn at size 16 (colour codes take none).
int SCR_PrintableLength(const char *text);

// ---- Window pixels, console-size characters ----
// One character (its low 8 bits); nothing for a space or a row wholly above
// the top.
void SCR_DrawConsoleChar(int x, int y, int ch);
// Up to count characters of text side by side (spaces and '^' drawn like
// any other), stopping at its end.
void SCR_DrawConsoleString(int x, int y, const char *text, int count);
// Coloured text; colour codes as in SCR_DrawTextEx, spaces only advance.
void SCR_DrawConsoleColorString(int x, int y, const char *text, const float *colour, int forceColor,
                                int noColorEscape);

// ---- Edit fields ----
// Draws the visible part of a field at x, y with charWidth per column: the
// last column stays for the cursor, '<' and '>' mark hidden text, and the
// cursor blinks with the client's real time. Console-size characters (the
// small width) draw in window pixels, any other width in 640 x 480 units at
// size 16. A visible part of 1024 characters or more is a drop error.
void Field_DrawScaled(field_t *field, int x, int y, int charWidth, int showCursor,
                      int noColorEscape);
// Field_DrawScaled with the small or the big character width (width unused).
void Field_DrawSmall(field_t *field, int x, int y, int width, int showCursor, int noColorEscape);
void Field_DrawBig(field_t *field, int x, int y, int width, int showCursor, int noColorEscape);

// ---- Frame and graph ----
// Registers the graph variables and lets screen updates run.
void SCR_Startup();
// Stores a sample in the graph's ring of 1024.
void SCR_PlotDebugValue(float value);
// The graph across the bottom of the window, newest sample on the right.
void SCR_DrawDebugPlot();
// One screen image: 0 mono, 1 left, 2 right. A connection state the screen
// does not know is fatal.
void SCR_DrawScreenField(int stereoFrame);
// One frame: both stereo images or one, then the renderer's frame end; a
// second back-end run within 16 ms in one client frame is held back.
// Nothing before SCR_Startup or without a user-interface module.
void SCR_UpdateScreen();
// Puts the screen's own state (sizes, graph, pacing) back to a fresh
// process's.
void SCR_ResetForTests();

// ---- The renderer's 2D calls, for the client's own drawing ----
// Each does nothing while no renderer runs. NULL colour is white.
void SCR_SetColor(const float *rgba);
void SCR_StretchPic(float x, float y, float width, float height, float s1, float t1, float s2,
                    float t2, assetHandle_t shader);
// The cell of a character (its low 8 bits) of the character sheet.
void SCR_DrawCell(float x, float y, float width, float height, int ch);
