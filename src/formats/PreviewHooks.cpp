/*
 * Hands out the single process-wide hooks object, built on first call.
 */
#include "PreviewHooks.h"

TPreviewHooks& PreviewHooks() {
  static TPreviewHooks hooks;
  return hooks;
}
