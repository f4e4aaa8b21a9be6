// exports placeholder
