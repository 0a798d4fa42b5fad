// replaced by the extension sources
