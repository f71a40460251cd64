// The dialog's logic lives here; it is built on its form library.
