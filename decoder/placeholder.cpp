// replaced by the decoder sources
