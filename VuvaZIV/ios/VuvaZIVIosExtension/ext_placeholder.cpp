// The extension entry: built by the foundation.
