// Private to the start-up and the frame loop.
#pragma once

// Registers quit, changeVectors and game_restart.
void Com_RegisterFrameCommands();
// Takes the event clock as the time of the last frame.
void Com_StartFrameClock();
// Processor feature bits: 0 conditional move, 1 MMX, 2 SSE, 3 SSE2, 5 SSE4.1.
unsigned Com_DetectProcessorFeatures();
// Runs "default.cfg" and, unless the command line asked to skip them,
// "ov3config.cfg" and "autoexec.cfg".
void Com_RunConfigScripts();
