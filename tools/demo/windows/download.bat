@echo off
rem Demo UI flashing script of the Windows demo firmware packages, run by cmd.exe. The updater starts it
rem without arguments in its own folder and reads what it prints. It burns nothing: the simulated mixer
rem leaves a marker file in the temporary folder when it enters burn mode, and the marker is what "the
rem mixer answered" means here. KV12R_DEMO_FLASH_SECONDS sets how long the writing takes in whole
rem seconds (default 10).
setlocal EnableExtensions EnableDelayedExpansion
set "marker=%TEMP%\kv12r-mixer-burn-mode"
set sectors=20
set seconds=10
if defined KV12R_DEMO_FLASH_SECONDS set /a "seconds=KV12R_DEMO_FLASH_SECONDS" >nul 2>&1
if !seconds! lss 0 set seconds=10

for %%f in (*.ufw) do echo Image: %%f (%%~zf bytes)

if not exist "%marker%" (
    echo Device offline, only package the file.
    exit /b 0
)
del "%marker%"

echo --------------------FLASH INFO--------------------
echo Online flash id: 0xEF4018
echo Flash size: 16 MB, sector size: 4 KB
echo --------------------------------------------------
rem The writing is spread over the seconds: a sector is reported once its share of them has passed.
set waited=0
for /l %%s in (1,1,%sectors%) do (
    set /a "due=%%s*seconds/sectors"
    call :wait_until_due
    set /a "sector=%%s-1"
    echo Write sector: !sector!
)
echo Verify: checksum 0x5A3C ok
echo 0
exit /b 0

rem One second a round: ping waits a second between its two echoes, also with its input closed (the
rem updater closes it), where timeout.exe would refuse to run.
:wait_until_due
if !waited! geq !due! exit /b 0
ping -n 2 127.0.0.1 >nul
set /a "waited+=1"
goto wait_until_due
