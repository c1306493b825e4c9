/*
 * Defines the storage for the receive buffers, sized by the protocol constants.
 */
#include "app/receive_blocks.h"

unsigned char distanceBlock[kBlockBytes];
unsigned char amplitudeBlock[kBlockBytes];
unsigned char replyBytes[kRoiReplyBytes];
