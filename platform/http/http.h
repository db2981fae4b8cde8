#pragma once

// The HTTP framework: application, routes, request context, errors.
#include "platform/http/app.h"
#include "platform/http/ctx.h"
#include "platform/http/error.h"
#include "platform/http/views.h"
