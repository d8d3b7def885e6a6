#pragma once
// Emptying an edit field that held a secret (a card number, its code) so that its text does not
// stay behind in the line's own buffer: the characters are overwritten where the control keeps
// them, then the field is emptied (its undo history goes with it).

namespace zenolo {

class Edit;

void WipeEditText(Edit &edit);

} // namespace zenolo
