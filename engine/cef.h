// The engine interface: include this one header.
//
// The engine is our own windowless stand-in for the browser engine: it sequences page loads,
// serves requests through the registered scheme handler factories on a real IO thread, paints
// deterministic BGRA frames, runs a renderer (in-process or a sub-process of the same
// executable) with a small script-value model, and performs the page behaviour that a page's
// engine directive block asks for. engine/README.md describes it.
#pragma once

#include "engine/include/cef_base.h"
#include "engine/include/cef_browser.h"
#include "engine/include/cef_client.h"
#include "engine/include/cef_request.h"
#include "engine/include/cef_v8.h"
#include "engine/include/cef_values.h"
