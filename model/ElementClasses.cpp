// The style element classes, registered in the order the factory probes them.

#include "framework/xml/ElementTypes.h"
#include "model/QORAudioElement.h"
#include "model/QORCategory.h"
#include "model/QORCopyTemplate.h"
#include "model/QORFile.h"
#include "model/QORImageElement.h"
#include "model/QORMenu.h"
#include "model/QORNavigator.h"
#include "model/QORPackage.h"
#include "model/QORProduction.h"
#include "model/QORTextElement.h"
#include "model/QORTheme.h"
#include "model/QORVideoElement.h"

namespace zenolo {

// Registers the plain element type under the name "Element", then each style element class through
// its own RegisterClass, one after another. The calls run in the order the factory probes the
// classes, so moving a line changes which class is tried first. The file ends with the file and
// copy-template classes.
void QORElement::ClassInitialize()
{
    RegisterElementType(int(ecode::Element), L"Element");
    QORAudioElement::RegisterClass();
    QORImageElement::RegisterClass();
    QORTextElement::RegisterClass();
    QORVideoElement::RegisterClass();
    QORScene::RegisterClass();
    QORStoryboard::RegisterClass();
    QORMenu::RegisterClass();
    QORNavigator::RegisterClass();
    QORLayout::RegisterClass();
    QORPresentation::RegisterClass();
    QORProduction::RegisterClass();
    QORPackage::RegisterClass();
    QORCategory::RegisterClass();
    QORTheme::RegisterClass();
    QORFile::RegisterClass();
    QORDirectory::RegisterClass();
    QORCopyTemplate::RegisterClass();
}

} // namespace zenolo
