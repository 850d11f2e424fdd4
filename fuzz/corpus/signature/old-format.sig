kv12r-release-signature 1
release fw_V1.0.12.7z
ecdsa-p256-sha256 aSv/1OSh/I16bk5ae/ujVwOFIMX5Ax7Cd8o1N6XIM4OxwVlpWQBUdrPEpJon2zkx+3GM5cMal37xW5g7mXHKlw==
