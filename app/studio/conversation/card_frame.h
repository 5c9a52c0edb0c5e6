#pragma once

#include "app/studio/conversation/conversation_message_card_model.h"

class QPainter;
class QRect;

namespace brevanta {

// Paints the rounded frame of a card over `box`: filled, outlined `border` pixels wide, with the
// card's corner radius. A card taller and wider than its corners is pieced together from one small
// drawing of the frame, shared by the cards of the same colours, border and pixel ratio: it looks
// the same as the outline drawn whole and costs a few copies, where the whole outline on a tall
// card is the dearest part of repainting it.
void paintCardFrame(QPainter &painter, const QRect &box, const MessageCardColours &colours, int border);

} // namespace brevanta
