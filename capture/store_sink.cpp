/*
 * Passes a link's frame count, losses and gap figures to the store as attributes of this sensor's
 * group.
 */
#include "capture/store_sink.h"

#include "store/sensor_attributes.h"

void StoreSink::noteFigures(const LinkFigures &figures) {
  store_.updateAttributes(group_,
                          linkFigureAttributes(figures.frames, figures.lost, figures.medianGapMs, figures.longestGapMs));
}
