{ Test oracle for the component property stream: converts a binary component stream to its text form
  ("b2t") or a text form to a binary stream ("t2b") with Free Pascal's own converters, so that the
  tests can check our bytes against an independent implementation of the format. }
program cstream;

{$mode objfpc}{$H+}

uses
  Classes, SysUtils;

var
  Source, Dest: TFileStream;
begin
  if ParamCount <> 3 then
  begin
    WriteLn(StdErr, 'usage: cstream b2t|t2b <input> <output>');
    Halt(2);
  end;
  Source := TFileStream.Create(ParamStr(2), fmOpenRead);
  try
    Dest := TFileStream.Create(ParamStr(3), fmCreate);
    try
      if ParamStr(1) = 'b2t' then
        ObjectBinaryToText(Source, Dest)
      else
        ObjectTextToBinary(Source, Dest);
    finally
      Dest.Free;
    end;
  finally
    Source.Free;
  end;
end.
