kv12r-release-signature 1
release fw_V1.7z
ecdsa-p256-sha256 AAAA
