// main.cpp -- the game program: the frame loop in a window.
#include "frame/frame.h"

int main() { return GameMain(); }
