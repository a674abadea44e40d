# A speech server for Orca that says nothing: Orca still writes every
# "SPEECH OUTPUT" line to its debug log, which is all the harness reads, and
# no speech-dispatcher (which can hang without a sound device) is started.
from orca import speechserver


class SpeechServer(speechserver.SpeechServer):
    _instance = None

    @staticmethod
    def getFactoryName():
        return "Null"

    @staticmethod
    def getSpeechServers():
        return [SpeechServer.getSpeechServer()]

    @staticmethod
    def getSpeechServer(info=None):
        if SpeechServer._instance is None:
            SpeechServer._instance = SpeechServer()
        return SpeechServer._instance

    @staticmethod
    def shutdownActiveServers():
        pass

    def getInfo(self):
        return ["Null", "null"]

    def getVoiceFamilies(self):
        return []

    def speakCharacter(self, character, acss=None):
        pass

    def speakKeyEvent(self, event, acss=None):
        pass

    def speak(self, text=None, acss=None, interrupt=True):
        pass

    def sayAll(self, utteranceIterator, progressCallback):
        for _ in utteranceIterator:
            pass

    def stop(self):
        pass

    def shutdown(self):
        pass

    def reset(self, text=None, acss=None):
        pass
