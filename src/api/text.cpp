#include "api/text.h"
