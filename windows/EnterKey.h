#pragma once

class QWidget;

// Enter (Return or the keypad's Enter) on a focused push button clicks it, as Space does.
// Qt lets Enter click only a dialog's default button; here no button is a default one, so
// without this Enter would do nothing at all.
void ClickOnEnter(QWidget* window);
